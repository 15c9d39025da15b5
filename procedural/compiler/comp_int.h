// Inside the procedural compiler: the bookkeeping records the grammar's
// nodes have no fields for, the emit helpers every Part writes through, and
// the routines the Parts call in one another. Not for use outside
// procedural/compiler/.
#pragma once

#include <cstdint>

#include "procedural/compiler.h"
#include "procedural/interpreter/opcodes.h"
#include "types/core/ttype.h"

struct ProcDef;
struct FuncArg;
struct VarDef;
struct Typenam;
struct Ident;
struct RawNode;
struct Table;

// A declared variable (also the hidden ones: a FOR loop's variable, a
// CASE selector). addr is its slot, or the package address.
struct VarDecl {
    const char* name;
    TType* type;      // null: its type name did not resolve
    int32_t typmod;
    int32_t addr;
    uint8_t constant;
    uint8_t not_null;
    Node* node;       // the declaration, or null
};

// A procedure definition being compiled (the outermost one too).
struct ProcInfo {
    ProcDef* def;
    int32_t entry;      // index of its header words; 0 until compiled
    int32_t number;     // 0 the outermost, n nested procedure n
    ProcInfo* parent;
    List* nested;       // ProcInfo, in order of discovery
    List* fwd;          // WriteBack: GOTOs to labels not placed, calls of nested procedures not compiled
    int32_t slots;      // next free frame slot
    int32_t arg_num;
    uint8_t autonomous;
    uint8_t header_done;  // return type and formals resolved
    TType* ret;
    int32_t ret_typmod;
    List* formals;      // VarDecl of the parameters, in order
    List* modes;        // int mode of each parameter (1 IN, 2 OUT, 3 IN OUT)
    List* pipe_slots;   // int code index of each PIPE_ROW exit-target word, patched at the closing return
};

// A loop being compiled: EXIT and CONTINUE find it on the scope stack.
struct LoopInfo {
    Node* stmt;
    const char* name;   // from a preceding label, or null
    int32_t head;
    int32_t level;      // block level at the loop
    List* exits;        // WriteBack (sense -1)
    List* conts;        // WriteBack (sense -1): numeric FOR only
    uint8_t numeric_for;
};

struct LabelInfo {
    Node* label;
    int32_t index;
    int32_t level;
};

struct BlockInfo {
    Node* block;
    int32_t level;
};

// One pending jump target slot.
struct WriteBack {
    Node* target;
    int32_t sense;     // 1 TRUE exit, 0 FALSE exit, -1 unconditional jump
    int32_t slot;
    uint8_t negated;
};

// A declared exception.
struct ExceptDecl {
    const char* name;
    int32_t id;
    Node* node;
};

// A name's lookup result.
struct VarRef {
    int32_t addr;
    TType* type;
    int32_t typmod;
    uint8_t found;
    uint8_t read_only;
    uint8_t not_null;
    VarDecl* decl;
};

// The thread as an object's owner compiling in the object's database and
// schema, in memory m, with the request's parameters hidden; everything
// (and the thread's current compiler) comes back on every exit.
struct Thd;
struct CharSet;
struct CompileAs {
    Thd* t;
    int32_t db, schema, user;
    const CharSet* cs;
    MemCtx* mem;
    Compiler* comp;
    uint8_t mode, analyse;
    void* params;
    int32_t param_num, placeholder;
    CompileAs(int32_t db_id, int32_t schema_id, int32_t owner, MemCtx* m);
    ~CompileAs();
    CompileAs(const CompileAs&) = delete;
    CompileAs& operator=(const CompileAs&) = delete;
};

// The compiler running on this thread (comp_tls.cpp).
extern thread_local Compiler* pl_cur_compiler;

// ---- state, code and constant areas -------------------------------------------------------------
void emit_room(Compiler* c);
inline int32_t emit1(Compiler* c, int32_t op) {
    emit_room(c);
    int32_t at = c->code_len;
    c->code[c->code_len++] = op;
    return at;
}
inline int32_t emit2(Compiler* c, int32_t op, int32_t a) {
    emit_room(c);
    int32_t at = c->code_len;
    c->code[c->code_len++] = op;
    c->code[c->code_len++] = a;
    return at;
}
inline int32_t emit3(Compiler* c, int32_t op, int32_t a, int32_t b) {
    emit_room(c);
    int32_t at = c->code_len;
    c->code[c->code_len++] = op;
    c->code[c->code_len++] = a;
    c->code[c->code_len++] = b;
    return at;
}
int32_t emit64(Compiler* c, int32_t op, int64_t v);
int32_t emit_ptr(Compiler* c, int32_t op, const void* p, int32_t a, int32_t b);  // op ptr(2) a b
void emit_convert(Compiler* c, TypeID from, int32_t ftm, TypeID to, int32_t ttm);

int32_t make_const_num(Compiler* c, const uint8_t* dec, int32_t len);
int32_t make_const_str(Compiler* c, const char* text);
int32_t make_const_str(Compiler* c, const char* bytes, int32_t len);
int32_t make_const_utfstr(Compiler* c, const char* bytes, int32_t len);
int32_t make_const_bit(Compiler* c, const uint8_t* bytes, int32_t len);
int32_t make_const_sql(Compiler* c, const char* text);

List* make_write_back_list(int32_t index);
List* add_write_back(List* list, Node* target, int32_t sense, int32_t slot);
void write_back_true(Compiler* c, List* list, int32_t index);
void write_back_false(Compiler* c, List* list, int32_t index);
void write_back_cond(Compiler* c, WriteBack* w, int32_t t, int32_t f);
void patch(Compiler* c, int32_t slot, int32_t index);  // only a slot still 0

void reg_stmt_info(Compiler* c, int32_t first, Node* node);
// Notes that the instruction about to be emitted makes a value of type t
// (an object, varray or nested table of the catalog; nothing for another).
// Sites stay sorted by ip; a second note at one ip replaces the first.
void note_type_site(Compiler* c, TType* t);
// Takes the code from mark on back (code_len = mark), and with it the
// sites noted for it: every take-back of code goes through here.
void take_back_code(Compiler* c, int32_t mark);
void reg_stmt_info(Compiler* c, int32_t first, int32_t start, int32_t end);
void reg_proc_para_info(Compiler* c, int32_t entry, ProcInfo* p);
void reg_local_var_info(Compiler* c, int32_t scope_start, List* decls);
void add_depend_item(Compiler* c, int32_t schema, int32_t owner, int32_t obj, int32_t obj_type, int32_t action);

// The scope guard: pushes node (error 266 past 100 scopes) and pops it,
// with its declarations, when it goes out of scope.
struct SmartSp {
    Compiler* c;
    int32_t depth, level;
    SmartSp(Compiler* comp, Node* node);
    ~SmartSp();
};

// Name comparison of procedural names (the catalog's case rule).
bool pl_name_eq(const char* a, const char* b);
ProcInfo* proc_info(Compiler* c, ProcDef* def);   // made on first use
ProcInfo* innermost_proc(Compiler* c);
int32_t take_slot(Compiler* c);                   // next slot of the innermost procedure
// Compile error with the node's position as the current source position.
void set_pos(Node* node);

// ---- procedures ----------------------------------------------------------
void compile_procedure(Compiler* c, ProcDef* def);
void compile_sub_procedure(Compiler* c, ProcInfo* p);
void compile_stmt_block(Compiler* c, Node* block);
void proc_header(Compiler* c, ProcInfo* p);   // return type and formals resolved once
DType compile_qry_param(Compiler* c, void* param);
// The type word pushed beside the value of a statement's bind of type t:
// its type id, or for a collection of a record type of the block (whose
// fields no type id names) a local type word of its descriptor
// (pl_local_type_ref), which the run's parameter carries to the analysis.
// whole: a collection the statement subscripts per row (the analyser's
// mark on the bind's name, typed_bind), which always carries its
// descriptor.
int32_t bind_type_word(Compiler* c, TType* t, bool whole);
bool typed_bind(Node* decl);
// A read of request parameter index of an anonymous block: the current
// value of the parameter (what the block last assigned, else the client's
// value), through a frame slot of the block that refers to it. False when
// the block keeps no such slots or the parameter's type is read as a
// constant (compile_qry_param).
bool compile_param_read(Compiler* c, int32_t index, DType* out);

// ---- scopes, variables, types --------------------------------------------
VarRef lookup_var(Compiler* c, const char* name);
// The formal of the innermost procedure that a named parameter marker
// (:name) names; not found in an anonymous block, whose markers are the
// request's parameters.
VarRef marker_formal(Compiler* c, Ident* id);
bool is_defined_var(Compiler* c, const char* name);
VarDecl* declare_var(Compiler* c, const char* name, TType* type, int32_t typmod, bool constant, Node* node);
void compile_vardef(Compiler* c, VarDef* def);
// The declaration code of a declared variable: its record or collection
// made, its default stored (with the NOT NULL check).
void compile_var_init(Compiler* c, VarDef* def, VarDecl* d);
// The same for a package variable of "$INIT".
void compile_pack_vardef(Compiler* c, VarDecl* d);
// pkg.var, pkg.routine(args) and schema.pkg... as a value; false when the
// name is no package's (nothing emitted, nothing recorded).
bool compile_pack_ident(Compiler* c, Ident* id, DType* out);
// A package variable named by target (pkg.var, schema.pkg.var) as an
// assignment target; found 0 when the name is none.
VarRef pack_lvar(Compiler* c, Ident* id);
// procedure.variable: a variable of a named procedure on the scope stack
// (not the innermost one); not found otherwise.
VarRef pproc_var(Compiler* c, const char* proc, const char* var);
// A path into a package variable holding a record, object or collection
// (pkg.v(i), pkg.r.f, schema.pkg.v(i).f): the variable in *root and the
// components after its name in *rest; false when id names no such path.
bool pack_path_root(Compiler* c, Ident* id, VarRef* root, Ident** rest);
// The id of an exception a package header declares, named pkg.e or
// schema.pkg.e; -1 when there is none. The ids are those the package's own
// compilation gives its header's exceptions.
int32_t pack_except_id(Compiler* c, const char* name);
// A type a package header declares, named pkg.t or schema.pkg.t; null when
// there is none.
TType* pack_member_type(Compiler* c, const char* name);
// The package a cursor name refers to: pkg.c and schema.pkg.c, or a bare
// name inside a package; *member is the cursor's name. Null when none.
PLPackage* package_of_member(Compiler* c, const char* name, const char** member);
// The variable list a compilation sees of a package (VarDecl with the
// package addresses).
List* package_var_decls(PLPackage* pkg);
// The check of a package cursor's declaration in "$INIT" (751, 1061).
void compile_pack_cursordef(Compiler* c, VarDecl* d);
// A member of the package being compiled called by its bare name.
bool compile_own_member_call(Compiler* c, const char* name, List* args, DType* out);
void make_sto_var(Compiler* c, int32_t addr, TType* type, int32_t typmod, int32_t container);
// The left side of an assignment: the type to store and the store's
// operands; container 0 a variable, 1012 a request parameter.
VarRef compile_lvar(Compiler* c, Node* target, int32_t* container);
TType* compile_typenam(Compiler* c, Typenam* tn, int32_t* typmod);
void compile_typedef(Compiler* c, Node* def);
// Checks the stack top about to be stored into the NOT NULL variable name
// (134 when it is NULL, before the store); the value stays on the stack.
void emit_not_null_check(Compiler* c, const char* name);

// ---- expressions ---------------------------------------------------------
DType compile_expr(Compiler* c, Node* node);
List* compile_cond(Compiler* c, Node* node);
DType probe_type(Compiler* c, Node* node);   // get_expr_dtype
inline DType no_type() { return DType{TYPE_NONE, nullptr, -1}; }
inline DType dtype_of(TType* t, int32_t typmod) { return DType{t ? t->type_id : TYPE_NONE, t, typmod}; }

// ---- constants and conversions -------------------------------------------
DType compile_const(Compiler* c, Node* node);
// False (nothing emitted, nothing recorded) when the literal's kind has no
// conversion to the target at all; other faults are recorded.
bool compile_const_as(Compiler* c, Node* node, DType target);
bool compile_type_convert(Compiler* c, TType* from, TType* to);
bool compile_type_convert(Compiler* c, DType from, DType to);
// A value (a literal compiled directly) made the target type; false when
// it cannot be (nothing usable emitted; no error recorded).
bool compile_value_as(Compiler* c, Node* value, DType target);
bool is_const_node(Node* n);
const char* type_name_of(TType* t);

// ---- calls ---------------------------------------------------------------
DType compile_local_proc_call(Compiler* c, const char* name, List* args, bool* found);
// A call naming the stored routine being compiled (schema.name within its
// own body): a call of its outermost procedure, as an unqualified call is.
DType compile_self_call(Compiler* c, const char* name, List* args, bool* found);
// CREATE TABLE in an anonymous block: a stand-in of the new table (its
// columns only) is listed in the session while the body compiles, so that
// its later statements analyse against it; drop_shaped_tables takes the
// stand-ins off again (never raises).
struct CreateTabStmt;
void shape_created_table(Compiler* c, CreateTabStmt* stmt);
void drop_shaped_tables(Compiler* c);
// The dotted name of EXECUTE or CALL (one text) cut into name parts.
Ident* split_call_name(Ident* call);
DType compile_bldin_func(Compiler* c, void* method, List* args);
// A call of a stored routine: arguments bound to its formals, CALL with the
// routine's address; EXECUTE on it becomes a requirement of the unit.
DType compile_stored_call(Compiler* c, Procedure* p, List* args);
// A package member's call (PACK_CALL); depend records EXECUTE on its
// package as a requirement (not for the package being compiled).
DType compile_member_call(Compiler* c, Procedure* p, List* args, bool depend);

// ---- identifiers ---------------------------------------------------------
DType compile_ident(Compiler* c, Node* node);

// ---- statements ----------------------------------------------------------
void compile_stmt(Compiler* c, Node* stmt);
void compile_stmt_list(Compiler* c, List* stmts);
// The return type of a PIPELINED function: a varray or nested table whose
// elements the row message can carry; 1344 (level 3) otherwise.
void check_pipelined_type(TType* type);
// Appends the type description that PIPE_ROW carries; 1344 for no type.
void make_init_type(Compiler* c, TType* type);
// A statement list in a scope of its own (IF, CASE and handler arms).
void compile_arm(Compiler* c, List* stmts);
LoopInfo* loop_info(Compiler* c, Node* stmt);

// ---- embedded and dynamic SQL (comp_sql.cpp) -------------------------------
struct ExecuteStmt;
void compile_select(Compiler* c, Node* raw);
void compile_dmlstmt(Compiler* c, Node* raw);
void compile_immediate_execute(Compiler* c, ExecuteStmt* e);
DType compile_sql_attr(Compiler* c, Node* node);
// A sub-query in an expression: (SELECT ...), EXISTS, x IN (SELECT ...),
// x op ANY / ALL (SELECT ...) (comp_sql.cpp).
DType compile_sublink(Compiler* c, Node* node);
void compile_sql(Compiler* c, Node* stmt);
// The analysis of an embedded statement with the procedure's variables as
// binds (null after an error, recorded: the analyser's own, or 785 for DML)
// and the recording of its rights as requirements.
struct Query;
Query* pl_analyse_sql(Node* raw, bool as_dml);
// A BULK COLLECT target's reference pushed: a collection variable (a
// package's too), or a field or element holding a collection; an index-by
// table only with INTEGER keys (else key_err). Returns the element type and
// the collection's in *coll; null after an error (recorded).
TType* push_bulk_target(Compiler* c, Node* target, int32_t key_err, TType** coll);
// The modifier word of an INTO or FETCH target: for an object, varray or
// nested-table type of the catalog its catalogue id, which the run time
// checks a value's type against; for one of the block a reference to its
// descriptor in the constant area (image.h pl_local_type), against whose
// shape the run time checks a value; else typmod.
int32_t into_typmod(Compiler* c, TType* t, int32_t typmod);
void pl_record_auth(Compiler* c, Query* q);
// A local temporary table the code depends on by its shape (name%ROWTYPE,
// table.column%TYPE) is noted as one its statements use.
void note_local_temp(Compiler* c, Table* tab, const char* name);

// ---- cursors (comp_cursor.cpp) --------------------------------------------
struct TRecord;
struct ForStmt;
void compile_cursordef(Compiler* c, Node* def);
void compile_open_cursor(Compiler* c, Node* stmt);
void compile_fetch(Compiler* c, Node* stmt);
void compile_close_cursor(Compiler* c, Node* stmt);
void compile_cursor_for(Compiler* c, ForStmt* s);
// name%FOUND, %NOTFOUND, %ISOPEN, %ROWCOUNT of a named cursor.
DType compile_cursor_attr(Compiler* c, const char* name, const char* attr);
// A field of a cursor FOR loop's record (a variable of a cursor row type):
// the column of the cursor's current row.
DType compile_cursor_field(Compiler* c, const VarRef& r, const char* field, Node* whole);
// Same column count and every cursor column converting to the target
// record's field.
bool check_cursor_type(TRecord* row, TRecord* target);
// ---- exceptions ----------------------------------------------------------
int32_t get_except_id(Compiler* c, const char* name);
void compile_exception_def(Compiler* c, Node* def);
void compile_throw(Compiler* c, Node* stmt);
void compile_exception(Compiler* c, List* handlers);
void compile_exception_init(Compiler* c, Node* pragma);

// ---- object types (comp_udt.cpp) -------------------------------------------
struct TObject;
// In a MEMBER method or constructor body (SELF is slot 0), not in a
// procedure nested in it.
bool in_member_body(Compiler* c);
// type(args): a user-defined constructor, else the default one.
DType compile_obj_construct(Compiler* c, TObject* t, List* args);
// The method call or attribute that *comp names on the object just pushed;
// *comp is set past what it consumed.
DType compile_obj_member(Compiler* c, TObject* t, Ident** comp);
// Bare attribute names and method calls inside a method body; false when
// the name is none of them.
bool compile_self_attr(Compiler* c, Ident* id, DType* out);
bool compile_self_attr_assign(Compiler* c, Ident* id, Node* value);
bool compile_own_method_call(Compiler* c, const char* name, List* args, DType* out);
// type.method(args) and type(args) by the type's name; false when the
// first component names no object type.
bool compile_type_ident(Compiler* c, Ident* id, DType* out);
// A method call with the receiver pushed, the type recorded as a
// requirement (not the type whose body is compiled).
DType compile_method_call(Compiler* c, TObject* t, Procedure* m, List* args);
// The call itself (comp_call.cpp): the arguments bound to the formals, CALL.
DType compile_obj_method_call(Compiler* c, Procedure* m, List* args);

// ---- records and collections (comp_coll.cpp) --------------------------------
bool is_composite(TType* t);
// The components from comp on applied to the value of type cur just pushed.
DType compile_member(Compiler* c, DType cur, Ident* comp);
// type(v1, ..., vn) of a local collection or record type; false when name
// is no such type.
bool compile_constructor(Compiler* c, const char* name, List* args, DType* out);
// The same for the record or collection type t (false when it is none).
bool compile_type_constructor(Compiler* c, TType* t, List* args, DType* out);
// An assignment to a field or element; false when target is none.
bool compile_member_assign(Compiler* c, Node* target, Node* value);
// A store into a field or element whose value the callback emits, given
// the member's type (false after an error it recorded); false when target
// is none.
using MemberValue = bool (*)(Compiler* c, DType type, void* arg);
bool compile_member_store(Compiler* c, Node* target, MemberValue value, void* arg);
void compile_init_rec_defaults(Compiler* c, int32_t addr, TType* t);
TType* compile_rowtype(Compiler* c, const char* name);
// A reference to a field or element as an INTO target (its type in
// *type, none after an error); false when target is none.
bool compile_member_ref(Compiler* c, Node* target, DType* type);
void compile_forall(Compiler* c, Node* node);
void compile_sess_vars(Compiler* c, Node* node);
DType compile_sess_var_ref(Compiler* c, Node* node);
// ARRAY[...] (comp_array.cpp).
DType compile_array_ctor(Compiler* c, Node* node);
