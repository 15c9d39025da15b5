// Embedded and dynamic SQL: SELECT ... INTO, INSERT, UPDATE, DELETE and
// MERGE (with RETURNING ... INTO), EXECUTE IMMEDIATE with USING and INTO,
// and the implicit cursor's attributes (SQL%ROWCOUNT and the others).
//
// A static statement is analysed here, so that names, types and rights are
// checked when the body is compiled. The image keeps its text, printed back
// with every procedural variable as a numbered placeholder, as a statement
// constant; the code pushes each placeholder's value and type id and runs
// the statement through a statement slot (CONST_DML ... EXE_DML ...
// FREE_DML).
#include <strings.h>

#include <cstring>

#include "catalog/routine.h"
#include "catalog/registry.h"
#include "catalog/table.h"
#include "catalog/table_mgr.h"
#include "catalog/temp_table.h"
#include "sql/ddl_temp.h"
#include "memory/list.h"
#include "memory/memctx.h"
#include "procedural/compiler/comp_int.h"
#include "procedural/interpreter/image.h"
#include "procedural/interpreter/opcodes.h"
#include "runtime/error.h"
#include "runtime/thd.h"
#include "charset/charset.h"
#include "types/string/strconv.h"
#include "sql/analyse.h"
#include "sql/analyse_int.h"
#include "sql/auth_chk.h"
#include "sql/node_copy.h"
#include "sql/node_print.h"
#include "sql/plan.h"
#include "sql/query.h"
#include "sql/raw_nodes.h"
#include "session/user_vars.h"
#include "types/core/udt.h"

namespace {

// Runs the analyser on raw with procedural variables resolving as binds.
// Null after an error, which is recorded as a compile error: with the
// analyser's own error (as_dml false) or as 785 with its text.
Query* analyse(Node* raw, bool as_dml) {
    Thd* t = curr_thd();
    uint8_t saved_mode = t->analyse_mode;
    t->analyse_mode = ANALYSE_COMPILE;
    void* errs = t->parse_errors;
    ErrSlot slot;
    Query* q = nullptr;
    try {
        if ((int)nodeTag(raw) == 409) {  // SELECT
            auto* s = (SelectStmt*)raw;
            q = s->op != SETOP_NONE ? parse_setop(nullptr, s, PREPARE_DIRECT, nullptr)
                                    : parse_select(nullptr, s, PREPARE_DIRECT, nullptr);
        } else {
            q = analyse_stmt(raw, PREPARE_DIRECT, nullptr);
        }
    } catch (LMEx1& e) {
        t->analyse_mode = saved_mode;
        char text[ERR_TEXT_MAX + 1];
        memcpy(text, t->err_text, sizeof text);
        int32_t idx = e.idx;
        slot.restore();  // the compile error replaces the thrown one
        t->parse_errors = errs;
        add_compile_error(as_dml ? 785 : idx, text);
        return nullptr;
    }
    t->analyse_mode = saved_mode;
    if (!q) add_parse_error(ERR_NO_SUPPORT);
    return q;
}

// Pushes every bind of the analysed statement, in number order: its value
// and its type id. Returns the number pushed, -1 when one did not compile.
int32_t push_binds(Compiler* c, Query* q) {
    int32_t n = 0;
    for (List* l = q->proc_binds; l; l = l->next, n++) {
        auto* p = (ExprParam*)l->datum.ptr;
        DType d = compile_expr(c, (Node*)p->decl);
        if (!d.type) return -1;
        emit2(c, OP_CONST_I, bind_type_word(c, d.type, typed_bind((Node*)p->decl)));
    }
    return n;
}

// The statement's rights go into the requirements; a local temporary table
// it reads or writes is noted (only anonymous blocks may use one).
void record_auth(Compiler* c, Query* q) {
    if (AuthChk* chk = collect_access_auth(c->mem, q)) c->requirements = mc_lappend(c->mem, c->requirements, chk);
    if (const char* tmp = check_local_temp_table(q)) c->local_temp_tables = lappend(c->local_temp_tables, (void*)tmp);
}

bool is_pack_addr(int32_t addr) { return addr > 4095; }

// Scalar package variables named as INTO targets: the statement fills a
// hidden slot, stored into the package variable after it ran (a package
// variable's value is copied into the package's own memory by the store).
struct PackInto {
    int32_t slot;
    VarRef var;
};
thread_local List* pack_intos = nullptr;

void flush_pack_intos(Compiler* c) {
    for (List* l = pack_intos; l; l = l->next) {
        auto* p = (PackInto*)l->datum.ptr;
        emit2(c, OP_LOAD_VAR, p->slot);
        make_sto_var(c, p->var.addr, p->var.type, p->var.typmod, 0);
    }
    pack_intos = nullptr;
}

// The variable an INTO target names, with its type; not found after an
// error (recorded). With pack_ok a scalar package variable is allowed (the
// caller goes through a hidden slot).
VarRef into_var(Compiler* c, Node* target, bool pack_ok = false) {
    VarRef none{};
    int32_t container = 0;
    VarRef r = compile_lvar(c, target, &container);
    if (!r.found || !r.type) return none;
    if (pack_ok && container == 0 && is_pack_addr(r.addr) && !is_composite(r.type)) return r;
    if (container != 0 || r.addr > 4095) {
        // Request parameters and package variables as INTO targets come
        // with stored routines and packages (a package variable's value
        // must be stored again into the package's own memory).
        add_parse_error(ERR_NO_SUPPORT);
        return none;
    }
    return r;
}

// The single target is a record variable (not a field of one).
bool record_target(Compiler* c, List* into, VarRef* out) {
    if (length(into) != 1) return false;
    Node* n = (Node*)into->datum.ptr;
    if (!n || nodeTag(n) != T_Ident || ((Ident*)n)->next || ((Ident*)n)->kind != IDENT_NAME) return false;
    VarRef r = lookup_var(c, ((Ident*)n)->name);
    if (!r.found || !r.type || r.type->type_id != TYPE_RECORD_DECL) return false;
    *out = r;
    return true;
}

// Record columns: per field its type id and modifier.
void push_fields(Compiler* c, TRecord* rec) {
    for (int32_t i = 0; i < rec->field_num; i++) {
        emit2(c, OP_CONST_I, rec->fields[i].type ? (int32_t)rec->fields[i].type->type_id : 0);
        emit2(c, OP_CONST_I, into_typmod(c, rec->fields[i].type, rec->fields[i].typmod));
    }
}

// The INTO targets. Scalars (variables, fields, elements): per target a
// reference, its type id and modifier (EXE_DML_INTO). One record (a
// variable, a field or an element): its reference and per field the pair
// (EXE_DML_REC). Returns the count
// (targets or fields), -1 after an error (recorded); *op the instruction.
int32_t push_into(Compiler* c, List* into, int32_t columns, int32_t* op) {
    pack_intos = nullptr;
    VarRef rec{};
    if (record_target(c, into, &rec)) {
        TRecord* t = (TRecord*)rec.type;
        if (columns >= 0 && columns != t->field_num) {
            add_parse_error(1026);
            return -1;
        }
        emit2(c, OP_L_REF, rec.addr);
        push_fields(c, t);
        *op = OP_EXE_DML_REC;
        return t->field_num;
    }
    int32_t n = 0;
    for (List* l = into; l; l = l->next, n++) {
        Node* target = (Node*)l->datum.ptr;
        DType m;
        if (compile_member_ref(c, target, &m)) {
            if (!m.type) return -1;
            if (m.type->type_id == TYPE_RECORD_DECL && length(into) == 1) {
                // One field or element holding a record takes the row as
                // a record variable does.
                TRecord* t = (TRecord*)m.type;
                if (columns >= 0 && columns != t->field_num) {
                    add_parse_error(1026);
                    return -1;
                }
                push_fields(c, t);
                *op = OP_EXE_DML_REC;
                return t->field_num;
            }
            emit2(c, OP_CONST_I, (int32_t)m.type->type_id);
            emit2(c, OP_CONST_I, into_typmod(c, m.type, m.typmod));
            continue;
        }
        VarRef r = into_var(c, target, true);
        if (!r.found) return -1;
        if (is_pack_addr(r.addr)) {
            auto* p = (PackInto*)mc_alloc0(curr_mem(), sizeof(PackInto));
            p->slot = take_slot(c);
            p->var = r;
            pack_intos = lappend(pack_intos, p);
            emit2(c, OP_L_REF, p->slot);
        } else {
            emit2(c, OP_L_REF, r.addr);
        }
        emit2(c, OP_CONST_I, (int32_t)r.type->type_id);
        emit2(c, OP_CONST_I, into_typmod(c, r.type, r.typmod));
    }
    *op = OP_EXE_DML_INTO;
    return n;
}

// BULK COLLECT targets: one collection of records (reference, kind, field
// pairs: EXE_DML_BULK_REC) or collections of scalars (per target reference,
// kind, element type id and modifier: EXE_DML_BULK).
int32_t push_bulk_into(Compiler* c, List* into, int32_t columns, int32_t* op) {
    if (length(into) == 1) {
        int32_t mark = c->code_len;
        TType* coll = nullptr;
        TType* e = push_bulk_target(c, (Node*)into->datum.ptr, 736, &coll);
        if (!e) return -1;
        if (e->type_id == TYPE_RECORD_DECL) {
            TRecord* rec = (TRecord*)e;
            if (columns >= 0 && columns != rec->field_num) {
                add_parse_error(1026);
                return -1;
            }
            emit2(c, OP_CONST_I, (int32_t)coll->type_id);
            push_fields(c, rec);
            *op = OP_EXE_DML_BULK_REC;
            return rec->field_num;
        }
        take_back_code(c, mark);
    }
    int32_t n = 0;
    for (List* l = into; l; l = l->next, n++) {
        TType* coll = nullptr;
        TType* e = push_bulk_target(c, (Node*)l->datum.ptr, 736, &coll);
        if (!e) return -1;
        // Collections of scalars or of objects (objects a statement selects).
        if (is_composite(e) && e->type_id != TYPE_OBJECT) {
            add_parse_error(690, strof((Node*)l->datum.ptr));
            return -1;
        }
        int32_t em = coll->type_id == TYPE_VARRAY ? ((TVarray*)coll)->elem_typmod : ((TTable*)coll)->elem_typmod;
        emit2(c, OP_CONST_I, (int32_t)coll->type_id);
        emit2(c, OP_CONST_I, (int32_t)e->type_id);
        emit2(c, OP_CONST_I, into_typmod(c, e, em));
    }
    *op = OP_EXE_DML_BULK;
    return n;
}

// Whether a FROM item (joins entered) is TABLE(f(...)) of a PIPELINED
// function.
bool reads_pipelined(List* from) {
    for (List* l = from; l; l = l->next) {
        auto* r = (Relation*)l->datum.ptr;
        if (!r) continue;
        if (r->tag == T_RSubJoin && reads_pipelined(lcons(r->left, lcons(r->right, nullptr)))) return true;
        auto* f = r->tag == T_RTable ? (ExprFunc*)r->func_expr : nullptr;
        if (f && f->tag == T_ExprFunc && f->call_kind == CALL_ROUTINE && f->callee &&
            ((Procedure*)f->callee)->pipelined)
            return true;
    }
    return false;
}

// INSERT ... VALUES r of a record variable: the row becomes the record's
// fields in field order (r.f1, r.f2, ...), each a bind of its own, so the
// stored text inserts them as separate placeholders. A name that is no
// record is left to the analyser, which refuses it.
void expand_values_record(Compiler* c, Node* raw) {
    if ((int)nodeTag(raw) != T_InsertStmt) return;
    auto* ins = (InsertStmt*)raw;
    auto* id = ins->record && nodeTag(ins->record) == T_Ident ? (Ident*)ins->record : nullptr;
    if (!id || id->kind != IDENT_NAME || !id->name || !lookup_var(c, id->name).found) return;
    DType d = probe_type(c, ins->record);
    if (!d.type || d.type->type_id != TYPE_RECORD_DECL) return;
    auto* rec = (TRecord*)d.type;
    List* row = nullptr;
    for (int32_t i = 0; i < rec->field_num; i++) {
        auto* field = (Ident*)clone_node(curr_mem(), ins->record);
        Ident* last = field;
        while (last->next) last = last->next;
        auto* name = (Ident*)newNode((int32_t)sizeof(Ident), T_Ident);
        name->kind = IDENT_NAME;
        name->name = mc_strdup(curr_mem(), rec->fields[i].name);
        last->next = name;
        row = lappend(row, field);
    }
    ins->values = lappend(nullptr, row);
    ins->record = nullptr;
}

// The statement part shared by SELECT and DML: analysis, binds, rights,
// the stored text and its slot, the run, the release. An embedded SELECT
// does not read a PIPELINED function (245); a dynamic one does.
Query* compile_static(Compiler* c, Node* raw, bool as_dml, List* into, uint8_t bulk) {
    if (as_dml) expand_values_record(c, raw);
    Query* q = analyse(raw, as_dml);
    if (!q) return nullptr;
    if (!as_dml && reads_pipelined(q->from)) {
        add_parse_error(ERR_NO_SUPPORT);
        return nullptr;
    }
    int32_t pn = push_binds(c, q);
    if (pn < 0) return nullptr;
    record_auth(c, q);
    int32_t text = make_const_sql(c, strof_binds(raw));
    int32_t slot = take_slot(c);
    emit3(c, OP_CONST_DML, text, slot);
    if (into) {
        int32_t columns = (int)nodeTag(raw) == 409 ? length(q->targets) : -1;
        int32_t op = 0;
        int32_t n = bulk ? push_bulk_into(c, into, columns, &op) : push_into(c, into, columns, &op);
        if (n < 0) return nullptr;
        emit3(c, op, slot, n);
        c->code[c->code_len++] = pn;  // emit_room keeps room for a fourth word
        flush_pack_intos(c);
    } else {
        emit3(c, OP_EXE_DML, slot, pn);
    }
    emit2(c, OP_FREE_DML, slot);
    return q;
}

}  // namespace

bool typed_bind(Node* decl) { return decl && nodeTag(decl) == T_Ident && ((Ident*)decl)->typed_bind; }

int32_t bind_type_word(Compiler* c, TType* t, bool whole) {
    TType* elem = nullptr;
    int32_t id = 0;
    if (t->type_id == TYPE_NESTED_TAB) elem = ((TTable*)t)->elem, id = ((TTable*)t)->udt_id;
    else if (t->type_id == TYPE_VARRAY) elem = ((TVarray*)t)->elem, id = ((TVarray*)t)->udt_id;
    // A collection or object bound whole for the statement to read per row:
    // its members' types, whatever they are.
    bool coll = t->type_id == TYPE_NESTED_TAB || t->type_id == TYPE_VARRAY || t->type_id == TYPE_INDEX_TAB ||
                t->type_id == TYPE_OBJECT;
    if (!(whole && coll) && (id > 0 || !elem || elem->type_id != TYPE_RECORD_DECL)) return (int32_t)t->type_id;
    // The statement, analysed again when it runs, learns the fields from
    // the descriptor (which lives as long as the image).
    return pl_local_type_ref(make_const_str(c, (const char*)&t, (int32_t)sizeof t));
}

int32_t into_typmod(Compiler* c, TType* t, int32_t typmod) {
    int32_t id;
    switch (t ? (int32_t)t->type_id : 0) {
    case TYPE_OBJECT: id = ((TObject*)t)->udt_id; break;
    case TYPE_VARRAY: id = ((TVarray*)t)->udt_id; break;
    case TYPE_NESTED_TAB: id = ((TTable*)t)->udt_id; break;
    default: return typmod;
    }
    if (id > 0) return id;
    // A type of the block has no id: the run time finds its descriptor
    // (which lives as long as the image) through the constant area.
    return pl_local_type_ref(make_const_str(c, (const char*)&t, (int32_t)sizeof t));
}

TType* push_bulk_target(Compiler* c, Node* target, int32_t key_err, TType** coll) {
    DType m;
    TType* t = nullptr;
    if (compile_member_ref(c, target, &m)) {
        // A field or element holding the collection: its reference.
        if (!m.type) return nullptr;
        t = m.type;
    } else {
        int32_t container = 0;
        int32_t mark = c->code_len;
        VarRef r = compile_lvar(c, target, &container);
        take_back_code(c, mark);
        if (!r.found || !r.type) return nullptr;
        if (container != 0) {
            add_parse_error(ERR_NO_SUPPORT);  // a request parameter holds no collection
            return nullptr;
        }
        // A package variable's cell too: the appends see that it lives in
        // the package's memory.
        emit2(c, OP_L_REF, r.addr);
        t = r.type;
    }
    TypeID k = t->type_id;
    if (k != TYPE_NESTED_TAB && k != TYPE_VARRAY && k != TYPE_INDEX_TAB) {
        add_parse_error(690, strof(target));
        return nullptr;
    }
    if (k == TYPE_INDEX_TAB && ((TTable*)t)->key_type != TYPE_I4) {
        add_parse_error(key_err);
        return nullptr;
    }
    *coll = t;
    return k == TYPE_VARRAY ? ((TVarray*)t)->elem : ((TTable*)t)->elem;
}

Query* pl_analyse_sql(Node* raw, bool as_dml) { return analyse(raw, as_dml); }
void pl_record_auth(Compiler* c, Query* q) { record_auth(c, q); }

void note_local_temp(Compiler* c, Table* tab, const char* name) {
    if (tab && tab->temp_type == TEMP_LOCAL && name)
        c->local_temp_tables = lappend(c->local_temp_tables, (void*)mc_strdup(curr_mem(), name));
}

namespace {
bool in_anonymous_block(Compiler* c);
TType* result_column_type(Expr* e);
void list_stand_in(Compiler* c, CreateTabStmt* stmt);
}  // namespace

// SELECT ... INTO name, where the one name is no variable, in an anonymous
// block: a new local temporary table of that name, made from the result
// columns when the statement runs (its text is CREATE TEMP TABLE name AS
// SELECT ...), a table of the invocation (dropped when it ends). A name the
// session or the database already holds is 364. The later statements of
// the body compile against a stand-in of its columns.
static bool compile_select_into_table(Compiler* c, SelectStmt* s) {
    if (length(s->into_list) != 1 || s->bulk || !s->from || s->op != SETOP_NONE || s->into_table) return false;
    auto* id = (Ident*)s->into_list->datum.ptr;
    if (!id || nodeTag(id) != T_Ident || id->kind != IDENT_NAME || !id->name || id->next) return false;
    if (lookup_var(c, id->name).found || !in_anonymous_block(c)) return false;
    Thd* t = curr_thd();
    ErrSlot slot;
    bool taken = false;
    try {
        taken = find_temp_table(t->db_id, t->schema_id, id->name) ||
                get_obj_info(t->db_id, t->schema_id, id->name).obj_type != 0;
    } catch (LMEx1&) {
        taken = true;
    }
    slot.restore();
    if (taken) {
        add_parse_error(364, obj_type_name(OBJ_TABLE), id->name);
        return true;
    }
    s->into_list = nullptr;
    s->into_table = id->name;
    s->into_temp = TEMP_LOCAL;
    Query* q = compile_static(c, (Node*)s, false, nullptr, 0);
    if (!q) return true;
    auto* stmt = (CreateTabStmt*)newNode((int32_t)sizeof(CreateTabStmt), (NodeTag)420);
    stmt->name = id->name;
    stmt->temp = TEMP_LOCAL;
    stmt->on_commit = -1;
    int32_t counter = 1;
    for (List* l = q->targets; l; l = l->next) {
        auto* e = (Expr*)l->datum.ptr;
        TType* type = e ? result_column_type(e) : nullptr;
        if (!type) return true;  // no stand-in: the table is made when the statement runs
        // Named as the statement names the table's columns when it runs.
        Target named{};
        build_target_name(curr_mem(), e, named, counter);
        auto* tn = (Typenam*)newNode((int32_t)sizeof(Typenam), (NodeTag)716);
        tn->name = (char*)type->name;
        tn->typmod = e->len;
        if (type->type_id == TYPE_CHAR) tn->varying = e->len < 0;
        auto* col = (ColumnDef*)newNode((int32_t)sizeof(ColumnDef), T_ColumnDef);
        col->name = named.column;
        col->type = tn;
        stmt->elements = lappend(stmt->elements, col);
    }
    list_stand_in(c, stmt);
    return true;
}

void compile_select(Compiler* c, Node* raw) {
    auto* s = (SelectStmt*)raw;
    if (compile_select_into_table(c, s)) return;
    compile_static(c, raw, false, s->into_list, s->bulk);
}

void compile_dmlstmt(Compiler* c, Node* raw) {
    List* into = nullptr;
    uint8_t bulk = 0;
    switch ((int)nodeTag(raw)) {
    case T_InsertStmt:
    case T_InsertMultiTabStmt: into = ((InsertStmt*)raw)->into_list; bulk = ((InsertStmt*)raw)->bulk; break;
    case T_UpdateStmt: into = ((UpdateStmt*)raw)->into_list; bulk = ((UpdateStmt*)raw)->bulk; break;
    case T_DeleteStmt: into = ((DeleteStmt*)raw)->into_list; bulk = ((DeleteStmt*)raw)->bulk; break;
    default: break;
    }
    compile_static(c, raw, true, into, bulk);
}

void compile_immediate_execute(Compiler* c, ExecuteStmt* e) {
    DType t = compile_expr(c, e->sql);
    if (!t.type) return;
    if (t.type->type_id != TYPE_CHAR) {
        add_parse_error(701);
        return;
    }
    int32_t pn = 0;
    for (List* l = e->using_list; l; l = l->next, pn++) {
        Node* arg = (Node*)l->datum.ptr;
        if (arg && nodeTag(arg) == T_RParam) arg = ((RParam*)arg)->value;
        DType d = compile_expr(c, arg);
        if (!d.type) return;
        emit2(c, OP_CONST_I, (int32_t)d.type->type_id);
    }
    if (!e->into_list) {
        emit2(c, OP_DYNA_SQL, pn);
        return;
    }
    int32_t op = 0;
    if (e->bulk) {
        int32_t n = push_bulk_into(c, e->into_list, -1, &op);
        if (n < 0) return;
        emit3(c, op == OP_EXE_DML_BULK ? OP_DYNSQL_BULK : OP_DYNSQL_BULK_REC, n, 0);
        c->code[c->code_len++] = pn;  // emit_room keeps room for a fourth word
        return;
    }
    int32_t n = push_into(c, e->into_list, -1, &op);
    if (n < 0) return;
    emit3(c, op == OP_EXE_DML_REC ? OP_DYNSQL_INTO_REC : OP_DYNSQL_INTO, n, pn);
    flush_pack_intos(c);
}

// A sub-query in an expression runs as the one-row statement
// SELECT <expression>: it is analysed here with the procedure's variables as
// binds, its rights go into the requirements, and at run time it is planned
// and run as every embedded statement is (SUB_LINK), its value bound into a
// hidden slot and moved onto the stack. So the SQL engine decides its value:
// a scalar sub-query without a row is NULL and one with more rows fails as
// in SQL, and IN, ANY and ALL keep their three-valued results.
DType compile_sublink(Compiler* c, Node* node) {
    auto* item = (TargetElNode*)newNode((int32_t)sizeof(TargetElNode), T_TargetElNode);
    item->value = node;
    auto* sel = (SelectStmt*)newNode((int32_t)sizeof(SelectStmt), T_SelectStmt);
    sel->targets = lappend(nullptr, item);
    Query* q = analyse((Node*)sel, false);
    if (!q) return no_type();
    Expr* e = q->targets ? (Expr*)q->targets->datum.ptr : nullptr;
    if (!e || !e->type) {
        add_parse_error(117);
        return no_type();
    }
    DType d = dtype_of(e->type, e->len);
    if (c->probe_only) return d;
    int32_t pn = push_binds(c, q);
    if (pn < 0) return no_type();
    record_auth(c, q);
    int32_t text = make_const_sql(c, strof_binds((Node*)sel));
    int32_t slot = take_slot(c);
    emit3(c, OP_SUB_LINK, text, slot);
    c->code[c->code_len++] = (int32_t)d.type->type_id;  // emit_room keeps room for the last three words
    c->code[c->code_len++] = pn;
    c->code[c->code_len++] = d.typmod;
    return d;
}

// SQL%FOUND, %NOTFOUND, %ISOPEN and %ROWCOUNT of the implicit cursor.
DType compile_sql_attr(Compiler* c, Node* node) {
    auto* a = (CursorAttrNode*)node;
    if (!a->cursor || !a->cursor->name || a->cursor->next) {
        add_parse_error(ERR_NO_SUPPORT);
        return no_type();
    }
    if (strcasecmp(a->cursor->name, "SQL") != 0) return compile_cursor_attr(c, a->cursor->name, a->attr);
    static const char* const names[] = {"FOUND", "NOFOUND", "ISOPEN", "ROWCOUNT"};
    for (int32_t i = 0; i < 4; i++) {
        if (strcasecmp(a->attr, names[i]) != 0) continue;
        emit2(c, OP_GET_SQL_ATTR, i);
        return dtype_of(get_sys_type(i == 3 ? TYPE_I4 : TYPE_BOOL), -1);
    }
    add_parse_error(ERR_NO_SUPPORT);
    return no_type();
}

namespace {

// A built-in column type for a result column; null for the others (no
// stand-in is made of them).
TType* result_column_type(Expr* e) {
    int32_t id = e->type ? (int32_t)e->type->type_id : 0;
    if (id <= 0 || id >= 80 || id == TYPE_NULL) return nullptr;
    return get_type((TypeID)id);
}

// Lists the stand-in of stmt's columns in the session for the rest of the
// compilation; failures leave nothing listed and the error slot as it was.
void list_stand_in(Compiler* c, CreateTabStmt* stmt) {
    Thd* t = curr_thd();
    ErrSlot slot;
    try {
        Table* made = make_local_temp_table(stmt, t->db_id, t->schema_id, t->user_id, stmt->name, nullptr, 0);
        c->shaped_tables = lappend(c->shaped_tables, made);
    } catch (LMEx1&) {
        // Not shaped: the later statements meet the name unknown.
    }
    slot.restore();
}

// Whether the outermost definition being compiled is an anonymous block.
bool in_anonymous_block(Compiler* c) {
    if (c->package || c->object_type || c->in_trigger) return false;
    for (int32_t i = 0; i < c->scope_depth; i++) {
        Node* s = c->scopes[i];
        if (s && nodeTag(s) == T_ProcDef) return ((ProcDef*)s)->name == nullptr;
    }
    return false;
}

}  // namespace

// The statement itself runs as text when the body runs, and makes the real
// table then (a local temporary one goes when the invocation ends): the
// stand-in only lets the body compile, and no plan made against it is kept
// (each run plans its statements). A name the session or the database
// already holds is not shaped: the later statements see that object, and
// the CREATE fails when it runs. Nor is a table whose column types do not
// all resolve (the CREATE reports them when it runs).
void shape_created_table(Compiler* c, CreateTabStmt* stmt) {
    if (!in_anonymous_block(c) || stmt->temp == TEMP_GLOBAL || !stmt->name || strchr(stmt->name, '.') ||
        !stmt->elements)
        return;
    Thd* t = curr_thd();
    int32_t db = t->db_id, schema = t->schema_id;
    ErrSlot slot;
    try {
        if (find_temp_table(db, schema, stmt->name) || get_obj_info(db, schema, stmt->name).obj_type != 0) return;
        auto* copy = (CreateTabStmt*)clone_node(curr_mem(), (Node*)stmt);
        List* cols = nullptr;
        for (List* l = copy->elements; l; l = l->next) {
            auto* col = (ColumnDef*)l->datum.ptr;
            if (!col || nodeTag(col) != T_ColumnDef) continue;
            int32_t len = -1;
            if (!col->name || !col->type || !parse_typenam(db, col->type, &len)) {
                slot.restore();
                return;
            }
            cols = lappend(cols, col);
        }
        if (!cols) return;
        copy->elements = cols;
        copy->constraints = nullptr;
        copy->temp = TEMP_LOCAL;
        list_stand_in(c, copy);
    } catch (LMEx1&) {
        // Not shaped: the later statements meet the name unknown.
    }
    slot.restore();
}

void drop_shaped_tables(Compiler* c) {
    List* shaped = c->shaped_tables;
    c->shaped_tables = nullptr;
    if (!shaped) return;
    ErrSlot slot;
    for (List* l = shaped; l; l = l->next) {
        auto* tab = (Table*)l->datum.ptr;
        try {
            if (get_temp_table(tab->head.db_id, tab->head.obj_id) == tab) close_table(tab, 0);
        } catch (LMEx&) {
            // Left listed: the session's end closes it.
        }
    }
    slot.restore();
}

// Any other statement runs as text: its source, exactly as written, as
// UTF-8.
void compile_sql(Compiler* c, Node* stmt) {
    int tag = (int)nodeTag(stmt);
    if (tag == 402) {  // PREPARE
        add_parse_error(782);
        return;
    }
    if (tag == 459) {  // SHOW
        add_parse_error(705);
        return;
    }
    auto* raw = (RawNode*)stmt;
    const char* src = c->source;
    int32_t from = raw->start_off, to = raw->end_off;
    if (!src || from < 0 || to <= from || (size_t)to > strlen(src)) {
        add_parse_error(783);
        return;
    }
    int len = to - from;
    const char* text = src + from;
    const CharSet* cs = curr_thd()->charset;
    char* conv = nullptr;
    if (cs && cs->charset_name && strcmp(cs->charset_name, lm_charset_utf8_general_ci.charset_name) != 0) {
        int out = 0;
        conv = strconv(curr_mem(), cs, &lm_charset_utf8_general_ci, text, len, &out);
        if (!conv || out <= 0) {
            add_parse_error(783);
            return;
        }
        text = conv;
        len = out;
    }
    emit2(c, OP_CONST_UTFSTR, make_const_utfstr(c, text, len));
    emit1(c, OP_DYNA_UTFSQL);
    if (conv) mc_free(conv);
}

// FORALL i IN lo .. hi | INDICES OF c [BETWEEN lo AND hi] | VALUES OF c
// over a static INSERT, UPDATE or DELETE: the statement is analysed and its
// text loaded into its slot once; each iteration pushes the statement's
// binds (which may read elements at i) and runs it, with its RETURNING
// INTO targets when it has them. Over EXECUTE of a procedure each iteration
// calls it and drops its value. i is read-only.
void compile_forall(Compiler* c, Node* node) {
    auto* f = (ForallStmt*)node;
    SmartSp sp(c, node);
    int32_t tag = f->stmt ? (int32_t)nodeTag(f->stmt) : 0;
    auto* dyn = tag == T_ExecuteStmt ? (ExecuteStmt*)f->stmt : nullptr;
    // EXECUTE of a procedure: no statement slot; each iteration calls it.
    Node* call = dyn && !dyn->sql ? (Node*)(dyn->call = split_call_name(dyn->call)) : nullptr;
    if (call) dyn = nullptr;
    if (dyn && !dyn->sql) {
        add_parse_error(762);
        return;
    }
    if (!dyn && !call && tag != T_InsertStmt && tag != T_UpdateStmt && tag != T_DeleteStmt) {
        add_parse_error(762);
        return;
    }
    List* into = nullptr;
    uint8_t bulk = 0;
    switch (tag) {
    case T_InsertStmt: into = ((InsertStmt*)f->stmt)->into_list, bulk = ((InsertStmt*)f->stmt)->bulk; break;
    case T_UpdateStmt: into = ((UpdateStmt*)f->stmt)->into_list, bulk = ((UpdateStmt*)f->stmt)->bulk; break;
    case T_DeleteStmt: into = ((DeleteStmt*)f->stmt)->into_list, bulk = ((DeleteStmt*)f->stmt)->bulk; break;
    default:
        if (dyn) into = dyn->into_list, bulk = dyn->bulk;
        break;
    }
    // The collection of INDICES OF and VALUES OF.
    Node* cn = f->indices_of ? f->indices_of : f->values_of;
    VarRef coll{};
    TType* idx_type = get_sys_type(TYPE_I4);
    int32_t first_op = 0, next_op = 0, at_op = 0, read_op = 0;
    if (cn) {
        Ident* id = nodeTag(cn) == T_Ident ? (Ident*)cn : nullptr;
        if (!id || id->next || id->kind != IDENT_NAME) {
            add_parse_error(768);
            return;
        }
        coll = lookup_var(c, id->name);
        if (!coll.found) {
            add_parse_error(763);
            return;
        }
        TypeID k = coll.type ? coll.type->type_id : 0;
        if (k != TYPE_NESTED_TAB && k != TYPE_VARRAY && k != TYPE_INDEX_TAB) {
            add_parse_error(764);
            return;
        }
        int32_t base = k == TYPE_NESTED_TAB ? 311 : k == TYPE_INDEX_TAB ? 317 : 323;
        first_op = base + 1, at_op = base + 2, next_op = base + 4;
        read_op = k == TYPE_NESTED_TAB ? 335 : k == TYPE_INDEX_TAB ? 337 : 346;
        TType* elem = k == TYPE_VARRAY ? ((TVarray*)coll.type)->elem : ((TTable*)coll.type)->elem;
        if (f->values_of && (!elem || elem->type_id != TYPE_I4)) {
            add_parse_error(769);
            return;
        }
        if (f->indices_of && k == TYPE_INDEX_TAB) idx_type = get_sys_type(((TTable*)coll.type)->key_type);
    } else if (!f->lower || !f->upper) {
        add_parse_error(762);
        return;
    }
    DType it = dtype_of(idx_type, -1);
    VarDecl* v = declare_var(c, f->var, idx_type, -1, true, node);
    Query* q = nullptr;
    int32_t slot = call ? -1 : take_slot(c);
    if (call) {
        // Nothing to prepare.
    } else if (dyn) {
        // The text is computed once, before the loop; DYNA_DML takes it off
        // the stack into the slot.
        DType t = compile_expr(c, dyn->sql);
        if (!t.type) return;
        if (t.type->type_id != TYPE_CHAR) {
            add_parse_error(761, strof(dyn->sql));
            return;
        }
        emit2(c, OP_DYNA_DML, slot);
    } else {
        expand_values_record(c, f->stmt);
        q = analyse(f->stmt, true);
        if (!q) return;
        record_auth(c, q);
        int32_t text = make_const_sql(c, strof_binds(f->stmt));
        emit3(c, OP_CONST_DML, text, slot);
    }
    int32_t first = c->code_len;
    int32_t head, exit_slot;
    int32_t hidden = -1;
    if (!cn) {
        DType lo = probe_type(c, f->lower);
        if (!lo.type) return;
        if (!compile_value_as(c, f->lower, it)) {
            add_parse_error(ERR_TYPE_CONVER, type_name_of(lo.type), type_name_of(it.type));
            return;
        }
        emit2(c, OP_STO, v->addr);
        head = c->code_len;
        DType hi = probe_type(c, f->upper);
        if (!hi.type) return;
        if (!compile_value_as(c, f->upper, it)) {
            add_parse_error(ERR_TYPE_CONVER, type_name_of(hi.type), type_name_of(it.type));
            return;
        }
        emit2(c, OP_LOAD_VAR, v->addr);
        int32_t t = emit3(c, pl_op_by_name("CMPJGEI"), 0, 0);
        c->code[t + 1] = c->code_len;
        exit_slot = t + 2;
    } else {
        int32_t cur = v->addr;
        if (f->values_of) cur = hidden = take_slot(c);
        emit2(c, OP_LOAD_VAR, coll.addr);
        bool between = f->indices_of && f->lower && f->upper;
        if (between) {
            if (!compile_value_as(c, f->lower, it)) {
                add_parse_error(765);
                return;
            }
            emit1(c, at_op);
        } else {
            emit1(c, first_op);
        }
        emit2(c, OP_STO, cur);
        head = c->code_len;
        emit2(c, OP_LOAD_VAR, cur);
        int32_t t;
        if (between) {
            if (!compile_value_as(c, f->upper, it)) {
                add_parse_error(766);
                return;
            }
            TypeID k = idx_type->type_id;
            const char* cmp = (k == 5 || k == 10 || k == 11 || (k >= 15 && k <= 23)) ? "CMPJLEI"
                              : (k == 6 || k == 13 || (k >= 24 && k <= 27)) ? "CMPJLEL"
                              : k == 7 ? "CMPJLEN" : k == 8 ? "CMPJLEF" : k == 9 ? "CMPJLED" : k == 30 ? "CMPJLES" : nullptr;
            if (!cmp || pl_op_by_name(cmp) < 0) {
                add_parse_error(767, k);
                return;
            }
            t = emit3(c, pl_op_by_name(cmp), 0, 0);
            c->code[t + 1] = c->code_len;
            exit_slot = t + 2;
        } else {
            t = emit3(c, OP_IF_NULL, 0, 0);
            c->code[t + 2] = c->code_len;
            exit_slot = t + 1;
        }
        if (f->values_of) {
            emit2(c, OP_LOAD_VAR, coll.addr);
            emit2(c, OP_LOAD_VAR, hidden);
            emit1(c, read_op);
            emit2(c, OP_STO, v->addr);
        }
    }
    reg_stmt_info(c, first, ((RawNode*)f)->start_pos, ((RawNode*)f->stmt)->start_pos);
    int32_t body = c->code_len;
    int32_t pn = 0;
    if (call) {
        DType d = compile_ident(c, call);
        if (!d.type) return;
        emit1(c, OP_POP);
    } else if (dyn) {
        for (List* l = dyn->using_list; l; l = l->next, pn++) {
            Node* arg = (Node*)l->datum.ptr;
            if (arg && nodeTag(arg) == T_RParam) arg = ((RParam*)arg)->value;
            DType d = compile_expr(c, arg);
            if (!d.type) return;
            emit2(c, OP_CONST_I, (int32_t)d.type->type_id);
        }
    } else {
        pn = push_binds(c, q);
    }
    if (pn < 0) return;
    if (call) {
        // The call is the whole body.
    } else if (into) {
        // RETURNING ... INTO per element; with BULK COLLECT the rows of every
        // element are collected (the slot empties its collections at its
        // first run only).
        int32_t op = 0;
        int32_t n = bulk ? push_bulk_into(c, into, -1, &op) : push_into(c, into, -1, &op);
        if (n < 0) return;
        emit3(c, op, slot, n);
        c->code[c->code_len++] = pn;  // emit_room keeps room for a fourth word
    } else {
        emit3(c, OP_EXE_DML, slot, pn);
    }
    reg_stmt_info(c, body, f->stmt);
    if (!cn) {
        emit2(c, OP_INC_I, v->addr);
    } else {
        int32_t cur = f->values_of ? hidden : v->addr;
        emit2(c, OP_LOAD_VAR, coll.addr);
        emit2(c, OP_LOAD_VAR, cur);
        emit1(c, next_op);
        emit2(c, OP_STO, cur);
    }
    emit3(c, OP_GOTO, head, 0);
    patch(c, exit_slot, c->code_len);
    if (!call) emit2(c, OP_FREE_DML, slot);
}

// SET @a = x, @b := y: per assignment the value, the name and the type code
// (the value's type id, 1 when it has no type), then SET_SESS_VAR.
void compile_sess_vars(Compiler* c, Node* node) {
    for (List* l = ((VarListSetStmt*)node)->items; l; l = l->next) {
        auto* v = (VariableItem*)l->datum.ptr;
        if (!v || !v->name) continue;
        DType d = compile_expr(c, v->value);
        if (!d.type) return;
        emit2(c, OP_CONST_STR, make_const_str(c, v->name));
        emit2(c, OP_CONST_I, d.type->type_id ? (int32_t)d.type->type_id : 1);
        emit1(c, 390);  // SET_SESS_VAR
    }
}

// @name in an expression: its value at run time; its type is the one the
// session's variable has now (the NULL type when it has none yet).
DType compile_sess_var_ref(Compiler* c, Node* node) {
    auto* v = (VariableItem*)node;
    if (!v->name) return no_type();
    emit2(c, OP_CONST_STR, make_const_str(c, v->name));
    emit1(c, 391);  // GET_SESS_VAR
    Thd* t = curr_thd();
    SessionVarEntry* e = t->dbc ? get_session_var(t->dbc, v->name, (int)strlen(v->name), 0) : nullptr;
    TType* type = e ? get_type((TypeID)e->type_id) : nullptr;
    return dtype_of(type ? type : get_sys_type(TYPE_NULL), -1);
}
